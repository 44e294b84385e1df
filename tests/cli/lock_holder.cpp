// Holds a working folder's lock as Pelmo's commands hold it, for the tests of what a second
// comer sees: takes the lock of the folder it is given, says "held" on standard output (or
// "busy" when another holds it), and keeps the lock until its standard input ends or it is
// killed.
#include <iostream>
#include <string>

#include "folder_lock.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: lock_holder FOLDER\n";
    return 2;
  }
  pelmo::detail::FolderLock lock;
  if (!lock.Take(argv[1])) {
    std::cout << "busy" << std::endl;
    return 1;
  }
  std::cout << "held" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
