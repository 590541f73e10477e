// The decoded identity-document record, handed from the reader to the reply
// builder and the card-face composer. A plain fixed-size record: it is
// cleared to zero before every decode, so every text field is a
// NUL-terminated UTF-8 string and an unwritten field is empty.
#pragma once

struct IDINFO {
    char name[120];            // holder's name (Chinese name on the "I" card)
    char enName[420];          // English name ("I" card)
    char enNameOther[120];     // second English-name field ("Y" reply)
    char sex[12];              // "男", "女" or "其他"
    char nation[30];           // nation name, or the nationality's Chinese name
    char address[240];
    char birth[60];            // YYYYMMDD as on the card
    char validFrom[60];
    char validTo[60];
    char number[150];          // identity number or permit number
    char authority[150];       // issuing authority, or its code on the "I" card
    char nationalityCode[60];  // three-letter code ("I" card)
    unsigned char photo[1024];  // compressed photo record, raw
    char passNumber[75];       // travel-permit number ("J" card)
    char signCount[24];        // number of issues ("J" card)
    char certVersion[24];      // card version ("I" card)
    char certType[18];         // card-kind letter, " " for a resident card
    char changeCount[18];      // renewal count ("Y" reply)
    char oldNumber[60];        // old-number text ("Y" reply)
    unsigned char fingerprint[1024];  // fingerprint record; first byte "C" when present
};
