// Bounds of a value axis that fall on round values. Pure.
//
// The chart labels its first tick at the axis's lower bound whatever that is,
// so a bound taken straight from the data (0.9 of the smallest value, say)
// reads as an odd first label just below the round ones ("843" under
// "1000"). Bounds and step that are all multiples of one round step give
// round labels only.

// The step is 1, 2 or 5 times a power of ten, the least of these that splits
// lower..upper into at most `splits` parts, and never below `unit` (the least
// step the labels can show); the bounds are the multiples of it at or outside
// lower and upper. Returns {min, max, interval}, or null when the values
// give no range.
function roundAxisBounds(lower, upper, splits, unit) {
  if (!isFinite(lower) || !isFinite(upper) || !(upper > lower)) return null;
  var parts = splits > 0 ? splits : 5;
  var raw = (upper - lower) / parts;
  var exp = Math.floor(Math.log10(raw));
  var scale = Math.pow(10, exp);
  var f = raw / scale;
  var nice = f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10;
  var step = nice * scale;
  if (unit > 0 && step < unit) step = unit;
  // Steps below one are decimal fractions; multiples of them are rounded to
  // the step's decimals so that 3 × 0.2 reads 0.6, not 0.6000000000000001.
  var decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  var at = function (k) { return Number((k * step).toFixed(decimals)); };
  var lo = Math.floor(lower / step + 1e-9);
  var hi = Math.ceil(upper / step - 1e-9);
  if (hi <= lo) hi = lo + 1;
  return { min: at(lo), max: at(hi), interval: step };
}
