// Text helpers of the bank-card number read (bankcard.cpp).
#pragma once

// The 1-based position of the first occurrence of pattern in text; 0 when
// there is none or when either text is empty.
int strstrTemp(const char* text, const char* pattern);

// The value of one hex digit ('0'-'9', 'A'-'F', 'a'-'f'); 1000 for any other character.
int chartoint2(char c);
