// The project writer is test support shared with the fuzz seeds.
#include "support/project_writer.cpp"
