// Waits in the console it was started in until it is ended: the command-line tests on Windows
// attach to a console of their own through it.
#include <windows.h>

int main() {
  ::Sleep(INFINITE);
  return 0;
}
