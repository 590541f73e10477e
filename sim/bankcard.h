// Simulated UnionPay bank cards: a payment directory naming the debit and
// credit applications, each holding a first record with Track 2 equivalent
// data under tag 57. Built on the APDU card model of cpucard.h.
#pragma once

#include <string>

#include "cpucard.h"

namespace sim {
namespace bank {

const Bytes& paymentDirectoryName();  // "1PAY.SYS.DDF01"
const Bytes& debitAid();              // A0 00 00 03 33 01 01 01
const Bytes& creditAid();             // A0 00 00 03 33 01 01 02

// The numbers of the ready-made cards.
extern const char* const kNumber16;
extern const char* const kNumber19;

// Track 2 equivalent data: the number, separator D, expiry YYMM, service
// code and discretionary digits, padded with F to whole bytes.
Bytes track2(const std::string& number, const std::string& expiry = "2512",
             const std::string& serviceCode = "220", const std::string& discretionary = "00000000");
// Record 1 of an application: 70 L { 57 n track2, 5F34 01 01 }.
Bytes track2Record(const Bytes& track2Data);
// A record without tag 57: 70 L { 5A n number, 5F24 03 expiry }.
Bytes recordWithoutTrack2(const std::string& number);

// A card whose applications hold these first records; an empty record
// leaves that application out.
CardProfile cardProfile(const std::string& label, const Bytes& atr, const Bytes& debitRecord,
                        const Bytes& creditRecord);

// The ready-made cards.
ContactlessCpuProfile contactlessCard();  // 19-digit number, both applications
CardProfile contactCard();                // 16-digit number, both applications
CardProfile creditOnlyCard();             // 16-digit number, credit application only
CardProfile debitWithoutTrack2Card();     // debit record without tag 57; credit as contactCard()

}  // namespace bank
}  // namespace sim
