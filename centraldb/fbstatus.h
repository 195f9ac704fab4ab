// The status vector of a Firebird client call, for the units that call the client library.
#pragma once

#include <ibase.h>

// Raises EFbError with the server's text (or Fallback when it gives none) when Status holds
// an error; returns otherwise.
void CheckFbStatus(const ISC_STATUS* Status, const char* Fallback = "Firebird client error");
