// Terminal detection with isatty.
#include <stdio.h>
#include <unistd.h>

#include "terminal.h"

bool stderr_is_terminal()
{
    return isatty(fileno(stderr)) == 1;
}
