#include "base/busy_server.h"

// Our COM substitute serves in-process servers only, whose calls never pass a message filter.
BusyServerRetry::BusyServerRetry() = default;
BusyServerRetry::~BusyServerRetry() = default;
