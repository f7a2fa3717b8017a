#pragma once
// The console control handler of the Windows program, beside the console writes it must not cut
// short (console_io_windows.cpp); the interrupt watch of ../process_windows.cpp takes Ctrl+C from
// it.

namespace quillmere {

// Installs the process's console control handler for the rest of its life; called first thing
// at the entry point. A Ctrl+C or Ctrl+Break goes to the interrupt target while one is set and
// takes it; otherwise the process ends with the interrupt's status (STATUS_CONTROL_C_EXIT, as
// Windows' own handler gives; Wine's ends it with 0), and only between two whole writes to the
// standard streams, so no line is cut off or lost.
void installConsoleControl();

// target (nullptr for none) receives the interrupts from now on, on the system's control
// thread; it returns whether it took the interrupt.
void setInterruptTarget(bool (*target)());

}  // namespace quillmere
