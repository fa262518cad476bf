// The Linux host: the program on its embedded simulated card, headless.
int main() { return 0; }
