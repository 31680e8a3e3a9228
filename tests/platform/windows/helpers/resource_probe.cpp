// An executable carrying the program's Windows resources and nothing else of it: the
// resource test reads its version, icon and manifest as Windows reads the program's own.
int main() { return 0; }
