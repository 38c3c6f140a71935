// Per-user and per-conference counters in MWORK\USERS.SPM, and the user
// reset.
//
// USERS.SPM holds gConfCount consecutive USERSSUPMESSAGES records per user,
// in the order of the users' record numbers in MWORK\USERS.DAT. Users are
// found by name with FindUser (bbsdata/user_index.h).
//
// Every change of a record is one read-modify-write under that record's
// lock, held from the read to the write-back (DATAFILE<T>::update), so two
// nodes changing the same counter at once lose no update.
//
// Numbers that address no record of their own are refused rather than
// allowed to touch another user's records: a conference outside 1 to
// gConfCount (every conference while gConfCount is 0), a user record
// number of 0 or 0xFFFF (kNoUser). A counter record that would lie past
// the 2 GiB a record file reaches (many conferences times a high user
// number) is never written: the update ends through gFatalHandler
// ("Unable to write"), as every record transfer past that end does.
//
// REQUIRES (all operations but ConfRecord): gUsers, gUsersSpm, gUsersIdx
// and gAliasIdx open and gConfCount set, as LibStartup leaves them.
#pragma once

#include <cstdint>

// The record of USERS.SPM that holds user's counter in conference:
// (user - 1) * gConfCount + conference, with user - 1 taken as an unsigned
// 16-bit value. User 3 in conference 2 with 10 conferences is record 22.
// Computes only: no range test (a user of 0 gives 65535 * gConfCount + c).
int32_t ConfRecord(uint16_t user, int16_t conference);

// Resets the user of resetName: raises Tally by 1 (32-bit, wrapping),
// clears UserFlags from bit 10 on and zeroes ConfArea; the record is
// written before countName is looked up. Then raises the counter of the
// user of countName in conference by 1 as a 16-bit value with no floor or
// ceiling (32767 becomes -32768) and clears bits 2 to 7 of its ConfFlags.
// A name FindUser does not find skips its half only; both names may be the
// same user. A conference outside 1 to gConfCount does nothing at all.
// A user whose record is not in USERS.DAT is not reset (no record is
// created for it); a counter record past the end of USERS.SPM counts from
// the all-zero record and extends the file.
void ResetUserAndCount(const char* resetName, const char* countName, int16_t conference);

// Adds delta to the counter of name's user in conference: the exact sum,
// 0 when it is negative, else its low 16 bits (a sum above 32767 reads
// back negative). Bits 2 to 7 of ConfFlags are cleared and the record is
// written even when delta is 0. Does nothing for a name FindUser does not
// find or a conference outside 1 to gConfCount.
void AdjustConfCounter(const char* name, int16_t conference, int16_t delta);

// The adjustment of AdjustConfCounter for every user record number from 1
// to gUsers.count() (taken once, before the pass), in ascending order,
// whatever the user records hold; users added during the pass are not
// visited. Record numbers past 65534, which 16-bit user numbers cannot
// name, are left alone. Does nothing for a conference outside 1 to
// gConfCount. No lock is held across the pass.
void AdjustConfCounterAll(int16_t conference, int16_t delta);
