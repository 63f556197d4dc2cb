// A stand-in for security code in the test program: a key table that the variable dumps must
// never show.
char gFixtureKeys[12] = "S3CR3T-K3Y!";

// Keeps the table in the program.
const char* FixtureKeys() { return gFixtureKeys; }
