// The one definition of easylogging++'s storage for the whole program.
#include "log/Logging.h"

INITIALIZE_EASYLOGGINGPP
