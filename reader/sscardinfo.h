// The public data of a social-security card, handed from the reader to the
// reply builder. A plain fixed-size record, cleared to zero before every
// read, so every field is a NUL-terminated text and an unread field is empty.
#pragma once

struct SSCard_IDINFO {
    char ssName[40];          // holder's name, UTF-8
    char ssSex[10];           // "男", "女" or "其他"
    char ssNation[20];        // nation name, or "其他(code)"
    char ssBirthday[50];      // date of birth, 8 digits
    char ssSignDate[50];      // issue date, 8 digits
    char ssValidTerm[50];     // expiry date, 8 digits
    char ssCardNumber[40];    // card number, 9 characters
    char ssIdNumber[40];      // social security number, 18 characters
    char ssCity[64];          // issuing region code, 6 digits
    char ssCardVersion[208];  // card specification version, 4 characters
};
