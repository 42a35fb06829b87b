// Ctrl-Break, the key wait and the delay.
#include "dos/dos.h"

static BreakHandler break_handler;

void set_break_handler(BreakHandler handler)
{
    machine_charge(cost::DOS_CALL);
    break_handler = handler;
}

// A break is acted on only here, at a service call, as DOS checks for it.
// Without a handler, DOS ends the program.
void dos_notice_break()
{
    if (!machine_break_pending)
        return;
    machine_break_pending = 0;
    machine_break_taken();
    // The end comes at once, whatever the speed: the handler's work is not
    // held to the machine's pace.
    machine_pace_suspend(true);
    if (!break_handler || break_handler() == 0)
        machine_exit(0);
    machine_pace_suspend(false);
}

void flush_and_read_key()
{
    machine_charge(cost::DOS_CALL);
    dos_notice_break();
    machine_wait_key();
    dos_notice_break();
}

// The library's delay is a calibrated loop, no DOS call: the wait is its cost.
void delay_ms(uint16_t milliseconds)
{
    dos_notice_break();
    machine_delay(milliseconds);
    dos_notice_break();
}
