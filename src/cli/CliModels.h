// SPDX-License-Identifier: Apache-2.0
// tavolux-cli and the learned models: where each one is (--models), fetching them all now
// (--fetch-models), and making sure before a run that the models it will use are here, fetched
// on first use unless offline, or else saying once, for the whole run, that the classical
// detectors take their place.
#pragma once

#include "cli/CliOptions.h"

#include <cstdio>

// One line per model: its name, repository and revision, and where it is, or why not and where
// from. A model folder that cannot serve is named on standard error. 0 when every model was
// found. Like every look-up, removes what dead processes left in the models' folders.
int cli_listModels(std::FILE *out);
// Fetches every missing model (a progress bar on a terminal unless quiet). 0 when every model
// is now in place.
int cli_fetchModels(bool quiet);
// Before a run: --offline applied, every missing model fetched (one line on standard error says
// what, how big, its licence, from where and to where) unless offline, and for each one that
// cannot be had, one line saying so; this process and its workers then go without it (without
// any, the learned detectors are turned off).
void cli_prepareModels(const CliOptions &options);
