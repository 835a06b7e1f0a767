#include "mainunit.h"

// Status polling of the helper daemon. Filled in with the helper client.

void TfmMain::StatusUpdateTimerTimer() {}
