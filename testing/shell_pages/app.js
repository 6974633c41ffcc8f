// Filled in with the GUI scenarios.
