// The desktop executable's entry.
int main() { return 0; }
