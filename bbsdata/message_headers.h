// The message base of a conference: MWORK\Mnnnn.<ext> under gBbsPath.
//
// The header file (Mnnnn.HDR) is a record file of MHDRDATA handled by
// MNNNN_HDR (data_files.h), whose searches live in message_headers.cc.
// The other files of the message base share the name and differ by
// extension; OpenMsgFile opens any of them as a plain stream.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens MWORK\M<conference>.<ext> under gBbsPath (the conference in
// decimal, at least four digits, zero-filled; ext without the dot) for
// reading and writing with deny-none sharing, positioned at its start: the
// existing file ("r+b"), else a new empty one ("w+b"). The path is not
// upper-cased, so a new file gets ext as spelled; an existing file is found
// whatever the case of its name (the host's path rule).
// Returns the stream, which the caller owns and closes with fclose.
// When neither open succeeds, or the name or the joined path would not fit
// in 81 characters, calls gFatalHandler with "Unable to open: %s (%s)\n",
// the path and the reason; should the handler return, returns null.
// REQUIRES: ext is a NUL-terminated string.
FILE* OpenMsgFile(int16_t conference, const char* ext);
