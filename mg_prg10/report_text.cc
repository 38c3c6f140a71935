// The texts of a report block: the titles, the header lines and a user's
// line, formatted without touching the file.
#include "mg_prg10/report_text.h"

#include <cstdio>

const char kMarkedTitle[] = "Users Marked For Deletion";
const char kRestoredTitle[] = "Users Restored";
const char kReportStars[] = "*******************************************************";
static_assert(sizeof kReportStars - 1 == 55, "the closing line is 55 asterisks");

namespace {

constexpr char kRule[] = "---------------------------------------------------------";
static_assert(sizeof kRule - 1 == 57, "the rule is 57 hyphens");

// Copies a fixed-width text field into out (size bytes), stopping at its
// NUL or at size - 1 characters, whichever comes first.
void CopyField(char* out, size_t size, const char* field, size_t width) {
  size_t n = 0;
  // Testing n + 1 keeps a byte for the NUL, so size must be at least 1.
  while (n + 1 < size && n < width && field[n] != '\0') {
    out[n] = field[n];
    ++n;
  }
  out[n] = '\0';
}

}  // namespace

std::string ReportHeaderText(const char* title, const SYSDAT1DATA& system, const HostDate& date) {
  char bbsName[kReportBbsNameMax + 1];
  CopyField(bbsName, sizeof bbsName, system.BbsName, sizeof system.BbsName);
  char text[256];
  // %2d is a minimum width: month 3 gets a leading space, a four-digit year prints whole.
  std::snprintf(
      text, sizeof text,
      "\n\n\n%s %s Report: %2d/%2d/%2d\n%s\n\nUser Name                 Security Level  \n"
      "%s\n",
      bbsName, title, date.month, date.day, date.year, kRule, kRule);
  return text;
}

size_t FormatReportUserLine(const USERSDATA& rec, char (&out)[kReportUserLineSize]) {
  constexpr size_t kNameColumns = 28;
  size_t n = 0;
  while (n < kUserNameMax && rec.UserName[n] != '\0') {
    out[n] = rec.UserName[n];
    ++n;
  }
  while (n < kNameColumns) out[n++] = ' ';
  for (int i = 0; i < 4; ++i) out[n++] = ' ';
  unsigned security = rec.Security;
  char digits[5];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + security % 10);
    security /= 10;
  } while (security != 0);
  while (count > 0) out[n++] = digits[--count];
  out[n++] = '\n';
  return n;
}

std::string ReportUserLine(const USERSDATA& rec) {
  char line[kReportUserLineSize];
  return std::string(line, FormatReportUserLine(rec, line));
}
