// The project writer and builder are test support shared with the fuzz
// seeds, the shell tests and the demo tools.
#include "support/project_builder.cpp"
#include "support/project_writer.cpp"
