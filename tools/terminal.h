// Whether standard error is a terminal (progress is shown only there): one file per platform.
#pragma once

bool stderr_is_terminal();
