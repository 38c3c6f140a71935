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
  while (n + 1 < size && n < width && field[n] != '\0') {
    out[n] = field[n];
    ++n;
  }
  out[n] = '\0';
}

}  // namespace

std::string ReportHeaderText(const char* title, const SYSDAT1DATA& system, const HostDate& date) {
  char bbsName[41];
  CopyField(bbsName, sizeof bbsName, system.BbsName, sizeof system.BbsName);
  char text[256];
  std::snprintf(text, sizeof text,
                "\n\n\n%s %s Report: %2d/%2d/%2d\n%s\n\nUser Name                 Security Level  \n"
                "%s\n",
                bbsName, title, date.month, date.day, date.year, kRule, kRule);
  return text;
}

std::string ReportUserLine(const USERSDATA& rec) {
  char userName[81];
  CopyField(userName, sizeof userName, rec.UserName, sizeof rec.UserName);
  const unsigned security = rec.Security;
  char text[128];
  std::snprintf(text, sizeof text, "%-28s    %u\n", userName, security);
  return text;
}
