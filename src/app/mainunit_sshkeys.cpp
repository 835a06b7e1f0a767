#include "mainunit.h"

// SSH key labels and commands. Filled in with the SSH keys.

void TfmMain::UpdateSSHKeyLabels() {}
