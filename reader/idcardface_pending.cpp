// Placeholder until the card-face composer lands; removed at merge.
#include "corvancard.h"

void corvanCard::IDCardPicFront(IDINFO* /*info*/) {}

void corvanCard::IDCardPicBack(IDINFO* /*info*/) {}
