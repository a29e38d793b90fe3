// Terminal detection with the C runtime's _isatty.
#include <io.h>
#include <stdio.h>

#include "terminal.h"

bool stderr_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}
