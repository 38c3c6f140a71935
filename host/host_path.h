// DOS-style paths on this host.
//
// The system builds paths the DOS way (C:\BBS\MWORK\USERS.DAT). One rule
// maps every such path to a host path:
//  - '\' and '/' both separate components; empty components are skipped.
//  - A leading drive "X:" is the host directory named by the environment
//    variable MG_DRIVE_X (MG_DRIVE_C=/srv/dos/c). A drive without that
//    variable is not mapped.
//  - A path with no drive that starts with a separator starts at the host
//    root; any other path is relative to the current directory.
//  - A network path (\\server\share\..., on Windows also with '/') is not
//    taken: read by the rule it would lose its server and be another,
//    local folder. It fails with kHostNetworkPath; a drive variable names
//    the share instead (MG_DRIVE_X=\\server\share on Windows, the folder
//    where the share is mounted elsewhere), and the path is X:\....
//  - "." is skipped and ".." takes back the component before it, by the
//    names alone, as DOS does. At the root of a drive or of the host a ".."
//    stays at that root: nothing resolves outside the drive's directory. A
//    relative path may climb above the current directory.
//  - The path is looked up as it is spelled: a component that exists as
//    spelled is that entry. One that does not is matched against its
//    directory's entries without regard to ASCII case, afresh on every call
//    (other nodes create files); when two or more entries match, the path
//    is ambiguous.
//  - When creating, a last component that matches nothing is used as
//    spelled.
// A host path that this rule gave back names the same entries when it is
// given to the rule again: its components exist as spelled, and it has no
// "." or "..".
#pragma once

#include <cstddef>
#include <string>

#include "host/host_ops.h"

// Maps path to a host path in *hostPath.
// Returns 0 on success, or an error code:
//   kHostDriveUnmapped  a drive without its variable
//   kHostNetworkPath    a network path
//   ENOENT              a missing component (the last one only when create
//                       is false)
//   ENOTUNIQ            a component matches two or more entries and none
//                       exactly
//   ENOTDIR             a component on the way is not a directory
//   other               the error of a directory look-up (ELOOP, EACCES)
int HostResolvePath(const char* path, bool create, std::string* hostPath);

// Translates separators, "." and ".." and the drive only, without looking
// at the disk: the path as spelled. Returns 0, kHostDriveUnmapped or
// kHostNetworkPath.
int HostSpelledPath(const char* path, std::string* hostPath);

// The reason for a failed open of the DOS-style path, for a message such
// as "Unable to open: <path> (<reason>)": "drive C: is not mapped: set
// MG_DRIVE_C" for an unmapped drive (error kHostDriveUnmapped, or ENOENT
// on such a path), "a network path: set MG_DRIVE_X=\\server\share and
// use X:\BBS" for a network path (kHostNetworkPath; "... set MG_DRIVE_X
// to the folder where \\server\share is mounted ..." off Windows), "ambiguous: <the host paths that
// match>" for ENOTUNIQ, and HostErrorText(error) otherwise. Writes at most size bytes with the NUL
// into out (nothing when size is 0).
void HostDescribeOpenError(const char* path, int error, char* out, size_t size);

// The reason to add to a message that has already said the file at path
// is missing or cannot be opened: HostDescribeOpenError's, or empty when
// it would only repeat that the file is not there (ENOENT on a path whose
// drive is mapped). An unmapped drive, an ambiguous name and a file where
// a directory should be are named.
std::string HostOpenErrorDetail(const char* path, int error);

// Whether path starts as a network path does (two separators, then a
// name): kHostNetworkPath for every call above.
bool HostIsNetworkPath(const char* path);

// Whether the DOS-style path names an existing regular file, by the rule
// above. Opens nothing and creates nothing.
// Returns 0 when it does; else the error code for HostDescribeOpenError:
// those of HostResolvePath, EISDIR for a directory, kHostNotRegularFile for
// anything else, or the error of the look-up.
int HostProbeFile(const char* path);
