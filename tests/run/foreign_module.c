/* A display module the program must refuse: of another interface (an
   older one or the next), or without the names of one (FOREIGN_NO_NAMES).
   Opened, it would say so. */
#include <stdio.h>
#include <stdlib.h>

#ifndef FOREIGN_NO_NAMES
__attribute__((visibility("default"))) const int hinoki_display_interface = FOREIGN_INTERFACE;

static int foreign_open(const void* host, const void* settings)
{
    (void)host;
    (void)settings;
    fputs("foreign module opened\n", stderr);
    abort();
}

/* Its open where this program's interface has it. */
__attribute__((visibility("default"))) const struct {
    int (*open)(const void*, const void*);
} hinoki_display = {foreign_open};
#else
__attribute__((visibility("default"))) int some_other_library(void) { return 0; }
#endif
