// The report page's style and script, embedded from cli/html/ at build time.
#pragma once

extern const char kReportStyle[];
extern const char kReportScript[];
