// Linked into both programs in place of the runtime's default handler for
// an exception that nobody catches. That handler describes the exception
// on standard error, which a windowed program does not have, brings the
// runtime's symbol-name decoder along (a tenth of each program), and ends
// in abort(), whose runtime may show an "abnormal program termination"
// box that nobody in front of a cash machine can make sense of. This one
// ends the program with abort()'s exit code, quietly.
#include <windows.h>

namespace __gnu_cxx {
void __verbose_terminate_handler() {
    TerminateProcess(GetCurrentProcess(), 3);
    ExitProcess(3);  // not reached: TerminateProcess does not return for its own process
}
}
