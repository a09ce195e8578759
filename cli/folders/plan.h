// The folder mode spread over many machines: --plan prints the folder run's pairing of two trees as
// JSON lines, --plan-line compares one line's pair (or reports its one-sided status) and prints the
// folder mode's JSON line for it, and --summarize turns the plan and the lines any number of
// machines printed into the folder mode's summary, exit code and HTML index.
#pragma once

#include <string>

#include "options/arguments.h"

// varbek-diff --plan DIR1 DIR2: one line per entry of the folder run, in its order.
int RunPlan(const DiffOptions& options, std::string& out, std::string& err);

// varbek-diff --plan-line N PLAN: line N (from 1) of the plan, compared.
int RunPlanLine(const DiffOptions& options, std::string& out, std::string& err);

// varbek-diff --summarize PLAN RESULTS...: the summary; a plan line no result answers is "missing".
int RunSummarize(const DiffOptions& options, std::string& out, std::string& err);
