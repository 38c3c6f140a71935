// The purge run: reads MG_PRG10.CFG, marks for deletion every user of the
// three configured security levels who is not marked yet, and appends the
// users marked to the report MG_PRG10.LOG. It removes nothing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bbsdata/records.h"
#include "cli/config.h"

// The report, open from just before its header to the end of the pass.
extern FILE* gLogFile;

// The screen texts.
extern const char kBanner[];
extern const char kCreditLine[];
extern const char kWorking[];

// True when rec's Security is one of the three levels and bit 1 of its
// UserFlags is clear.
bool IsPurgeCandidate(const USERSDATA& rec);

// Marks rec: sets bit 1 of UserFlags, clears flags 10 to 79, zeroes
// ConfArea. Every other byte stays.
void MarkUser(USERSDATA& rec);

// The pass over MWORK\USERS.DAT. Each user is listed in the report before
// the mark is written back, both under the record's one lock.
// Returns the status of closing the report: 0, or -1 when the close
// failed. Returns 1, having said why on standard output, when
//   - USERS.DAT is 2 GiB or more ("MWORK\USERS.DAT is too large (N bytes)"):
//     nothing is written;
//   - the report cannot be opened ("Can't open MG_PRG10.LOG!", and
//     " (<reason>)" unless it is only missing), or another run holds its lock ("Another
//     purge is writing MG_PRG10.LOG"): nobody is marked;
//   - a write to the report fails ("Can't write MG_PRG10.LOG: <reason>"):
//     the user whose line failed and those after are not marked; those
//     before are marked and listed. The report gets no asterisk line.
int MarkUsers();

// Appends the report's header, with the BBS name and today's date.
// Returns 0, or the errno value of the write that failed.
int WriteReportHeader();

// The block writers the purge and the undo share. AppendReportHeader puts
// the header of a block titled title (kMarkedTitle, kRestoredTitle) on
// report in one write, with today's date and the BBS name of record 1 of
// SYSDAT1.DAT (gSysDat1 is opened and closed again and keeps the record);
// AppendReportUserLine puts rec's line there in one write. Each returns 0
// once its bytes have reached the file, or the errno value of the failure.
int AppendReportHeader(FILE* report, const char* title);
int AppendReportUserLine(FILE* report, const USERSDATA& rec);

// Appends the report line of the user in gUsers.rec. Returns 0, or the
// errno value of the write that failed.
int WriteReportLine();
