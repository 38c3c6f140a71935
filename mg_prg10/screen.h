// What the purge shows on its screen: the banner, the credit line and
// "WORKING - " with a spinner that steps once per record (rows 7 to 10),
// and row 12 for a wait on a held record and for the summary at the end.
// On a cursor screen what the terminal showed is first scrolled into its
// scrollback, so that these rows stand on a blank screen. A terminal
// without cursor moves, or one of fewer than 13 rows or 80 columns, gets
// the same texts as plain lines, one below the other, instead.
//
// The spinner's state steps on every record, but the terminal is written
// at most about 30 times a second, each time one state on from the last
// drawn (and at the end with the last record's state), and nothing is
// formatted when there is no terminal: a pass over 65,534 records sends a
// few kilobytes, not one write per record.
#pragma once

#include <cstdint>
#include <string>

// The screen texts.
extern const char kBanner[];
extern const char kCreditLine[];
extern const char kWorking[];

// The banner, the credit line and "WORKING - ". The spinner starts at "\".
void PurgeScreenStart();

// One spinner step, for the record about to be read.
void PurgeScreenStep();

// Whether the pass draws its screen (a terminal shows it), so that a wait
// on a held record shows there: the lock watch's WaitScreen.
bool PurgeScreenDrawn();

// The notice of a wait on a held record ("Waiting for user N, held by
// another program..."): on row 12, or as a line of its own on a terminal
// without cursor moves. REQUIRES: PurgeScreenDrawn().
void PurgeScreenShowWait(const std::string& notice);

// The wait is over: the notice goes from row 12 (when it was shown).
void PurgeScreenWaitOver();

// The end of the pass: the spinner shows the last record's state, the
// colour is reset, and row 12, column 1 gets the summary
// ("N users marked; report appended to MG_PRG10.LOG", "1 user marked; ...",
// "Nothing to mark"), then a new line, which leaves the cursor below it.
// With no terminal, or a standard output that is not a terminal, the
// summary line goes to standard output, except "Nothing to mark" when
// Quiet(). stopped: the pass was cut short by a signal, which the summary
// says.
void PurgeScreenFinish(int32_t marked, bool stopped);

// The summary line's text.
const char* PurgeSummaryText(int32_t marked, bool stopped, char* buffer, int size);
