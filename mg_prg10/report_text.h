// The texts of a block of MG_PRG10.LOG, with '\n' line ends as a text
// stream writes them (CR LF in the file). The purge, its preview and the
// undo each write one block: the header, one line per user, the asterisks.
#pragma once

#include <string>

#include "bbsdata/records.h"
#include "host/host_ops.h"

// The title of the purge's block and of the undo's.
extern const char kMarkedTitle[];    // "Users Marked For Deletion"
extern const char kRestoredTitle[];  // "Users Restored"

// The block's first four items: three new lines (which end the previous
// block's asterisks), "<BbsName> <title> Report: MM/DD/YYYY" with month and
// day right-aligned in two columns, the rule, the column heads, the rule.
// BbsName is taken from system up to its NUL, at most kReportBbsNameMax
// characters (the field has room for a NUL after them).
constexpr size_t kReportBbsNameMax = 40;
std::string ReportHeaderText(const char* title, const SYSDAT1DATA& system, const HostDate& date);

// One user's line: UserName (up to its NUL, at most 80 characters) padded
// to 28 columns, never cut, four spaces, Security in decimal, '\n'.
std::string ReportUserLine(const USERSDATA& rec);

// The same line in out, formatted by hand (the pass writes one per user it
// marks). Returns its length; out is not NUL-terminated.
constexpr size_t kReportUserLineSize = 80 + 4 + 5 + 1;  // the longest line
size_t FormatReportUserLine(const USERSDATA& rec, char (&out)[kReportUserLineSize]);

// The block's last line: 55 asterisks, with no new line.
extern const char kReportStars[];
