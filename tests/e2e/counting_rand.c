/* Preloaded into the server under test: rand() returns 0, 1, 2, ... so that
 * the n-th client served gets entry n modulo the table's size. */
int rand(void) {
  static int next = 0;
  return next++;
}
