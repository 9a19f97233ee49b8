#include "server/server_call.h"

// Our COM substitute serves in-process servers only, whose calls never pass a message filter.
BusyMessageFilter::BusyMessageFilter() = default;
BusyMessageFilter::~BusyMessageFilter() = default;
