// DOS-style paths on this host.
//
// The system builds paths the DOS way (C:\BBS\MWORK\USERS.DAT, upper-cased
// by the record files). One rule maps every such path to a host path:
//  - '\' and '/' both separate components; empty components are skipped.
//  - A leading drive "X:" is the host directory named by the environment
//    variable MG_DRIVE_X (MG_DRIVE_C=/srv/dos/c). A drive without that
//    variable does not exist.
//  - A path with no drive that starts with a separator starts at the host
//    root; any other path is relative to the current directory.
//  - A component that does not exist as spelled is matched against its
//    directory's entries without regard to ASCII case, afresh on every
//    call (other nodes create files). When two or more entries match, the
//    path is ambiguous.
//  - When creating, a last component that matches nothing is used as
//    spelled.
#pragma once

#include <string>

// Maps path to a host path in *hostPath.
// Returns 0 on success, or an errno value:
//   ENOENT   a drive without its variable, or a missing component (the last
//            one only when create is false)
//   ENOTUNIQ a component matches two or more entries and none exactly
//   ENOTDIR  a component on the way is not a directory
//   other    the error of a directory look-up
int HostResolvePath(const char* path, bool create, std::string* hostPath);

// Translates separators and the drive only, without looking at the disk:
// the path as spelled. Returns 0 or ENOENT (a drive without its variable).
int HostSpelledPath(const char* path, std::string* hostPath);
