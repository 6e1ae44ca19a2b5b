// SPDX-License-Identifier: Apache-2.0
// tavolux-cli and the learned models: where each one is (--models), fetching them all now
// (--fetch-models), and making sure before a run that the models it will use are here, fetched
// on first use unless offline, or else saying once that the classical detectors run alone.
#pragma once

#include "cli/CliOptions.h"

#include <cstdio>

// One line per model: its name, hub repository and revision, and where it is or why not. 0
// when every model was found.
int cli_listModels(std::FILE *out);
// Fetches every missing model (a progress bar on a terminal unless quiet). 0 when every model
// is now in place.
int cli_fetchModels(bool quiet);
// Before a run: --offline applied, a missing model fetched (one line on standard error says
// what and from where) unless offline, and when it cannot be had, one line saying so and the
// learned detectors turned off for this process and its workers.
void cli_prepareModels(const CliOptions &options);
