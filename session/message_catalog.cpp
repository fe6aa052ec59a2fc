// Validation rules of the session message set.
#include "session/message_catalog.h"
