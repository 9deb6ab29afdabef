#include "app/failure_pause.h"

bool holdsWindowOpen(unsigned long processesInConsole, bool inputIsConsole) {
  return processesInConsole == 1 && inputIsConsole;
}
