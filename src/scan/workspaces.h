// The workspaces of a team's threads, internal to the scan. Thread t of a team scans with workspace
// t: the slice workspaces serve threads 0 to 15, and further ones are made for larger teams.
#pragma once

#include "scan/scan.h"

// Makes sure threads 0 .. threads - 1 have a workspace: each one made is zeroed (its pages come as
// the thread first uses them), with its Levenshtein borders set in the fuzzy regime (the only one
// that reads them; they take a page in each of the matrix's 16). Main thread, outside a scan; made
// once, kept for the run. Returns false when the memory for one is denied (the scan then goes on
// without the team).
bool PrepareTeamWorkspaces(int threads, Regime regime);
// The workspace of thread t of a team, or null when none was prepared for it (a team larger than its
// run time's default, which the run time does not start). Threads call it at once, each for its own t.
SliceWorkspace* TeamWorkspace(int thread);
