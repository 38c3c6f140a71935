// The notice the programs give when a record they need is held by another
// program: on standard error once a wait on one record has lasted
// kWaitNoticeMs (the purge's screen shows it sooner).
#pragma once

#include <cstdint>
#include <string>

constexpr int64_t kWaitNoticeMs = 5000;

// "Waiting for user 17, held by another program..." for record 17 of
// USERS.DAT; "Waiting for record 3 of WHOSON.DAT, held by another
// program..." for a record of any other file. fileName: the file's path,
// of which the last component is named. No newline.
std::string HeldRecordNotice(const char* fileName, int32_t record);
