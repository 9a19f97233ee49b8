// A library that loads but is no server: it does not export DllGetClassObject.
extern "C" __attribute__((visibility("default"))) int NotAClassFactory() { return 0; }
