// The host's keys through the pictures, as the machine passes them on
// (machine.h) and a terminal sends them (terminal_keys.h).
#pragma once

enum Navigation {
    NAVIGATE_NEXT = 1, // on to the next picture at once
    NAVIGATE_PREVIOUS,
    NAVIGATE_FIRST,
    NAVIGATE_LAST,
    NAVIGATE_DROPPED, // machine_drop_path gave what to show instead
};
