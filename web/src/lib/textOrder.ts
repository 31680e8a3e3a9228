// The order the application's own lists are kept in, so that a list the page merges itself
// comes out as the program would have sent it.

/**
 * Two texts in the order of their UTF-8 bytes, which is the order of their code points (not
 * the locale's, which would put "https://a" before "https://B" and change with the language;
 * nor JavaScript's own, which compares UTF-16 units and puts an emoji before "ｆ").
 */
export function compareCodePoints(a: string, b: string): number {
  const ia = a[Symbol.iterator]();
  const ib = b[Symbol.iterator]();
  for (;;) {
    const x = ia.next();
    const y = ib.next();
    if (x.done || y.done) return x.done && y.done ? 0 : x.done ? -1 : 1;
    const d = (x.value.codePointAt(0) ?? 0) - (y.value.codePointAt(0) ?? 0);
    if (d !== 0) return d;
  }
}
