#include "sdds_client/startup.h"

int main(int argc, char** argv) { return ClientMain(argc, argv); }
