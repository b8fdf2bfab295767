// Wave bands of a price line: swing points over a half window, merged so that
// highs and lows alternate, and the bands between them. The tendency panel and
// the sector position view both use it; it only computes.

var WaveBandAnalyzer = (function () {
  var DEFAULT_HALF_WINDOW = 12;

  // Percent change from a to b; 0 when a is 0, so a band never carries
  // Infinity into the sorting and the texts.
  function percentChange(a, b) {
    return a !== 0 ? (b - a) / a * 100 : 0;
  }

  // Every position with N points on both sides is a high when none of its
  // window is larger and a low when none is smaller. Equal values do not
  // disqualify, so a flat stretch makes a point both (the high first).
  function swingPoints(points, n) {
    var out = [];
    for (var i = n; i <= points.length - n - 1; i++) {
      var v = points[i].value;
      var high = true;
      var low = true;
      for (var j = i - n; j <= i + n; j++) {
        if (j === i) continue;
        var w = points[j].value;
        if (w > v) high = false;
        if (w < v) low = false;
        if (!high && !low) break;
      }
      if (high) out.push({ index: i, date: points[i].date, value: v, type: 'high' });
      if (low) out.push({ index: i, date: points[i].date, value: v, type: 'low' });
    }
    return out;
  }

  // A swing of the same type as the last one kept replaces it only when it is
  // strictly more extreme, so that highs and lows alternate.
  function mergeSwings(swings) {
    var kept = [];
    swings.forEach(function (p) {
      var last = kept[kept.length - 1];
      if (!last || last.type !== p.type) {
        kept.push(p);
        return;
      }
      var further = p.type === 'high' ? p.value > last.value : p.value < last.value;
      if (further) kept[kept.length - 1] = p;
    });
    return kept;
  }

  function band(from, to) {
    var amplitude = percentChange(from.value, to.value);
    var days = to.index - from.index;
    return {
      startDate: from.date,
      startValue: from.value,
      endDate: to.date,
      endValue: to.value,
      direction: from.type === 'low' ? 'up' : 'down',
      amplitude: amplitude,
      days: days,
      speed: days !== 0 ? amplitude / days : 0
    };
  }

  // points: [{date, value}] in date order; n: the half window (12 when 0 or
  // missing). The bands in time order.
  function identifyWaveBands(points, n) {
    var half = Number(n) > 0 ? Math.floor(Number(n)) : DEFAULT_HALF_WINDOW;
    var list = Array.isArray(points) ? points : [];
    if (list.length < 2 * half + 1) return [];
    var kept = mergeSwings(swingPoints(list, half));
    var bands = [];
    for (var i = 1; i < kept.length; i++) bands.push(band(kept[i - 1], kept[i]));
    return bands;
  }

  function getCurrentWaveBand(bands) {
    return Array.isArray(bands) && bands.length ? bands[bands.length - 1] : null;
  }

  function absAmplitudes(bands) {
    return (Array.isArray(bands) ? bands : []).map(function (b) { return Math.abs(Number(b.amplitude) || 0); });
  }

  function mean(values) {
    if (!values.length) return 0;
    return values.reduce(function (s, v) { return s + v; }, 0) / values.length;
  }

  function entriesOf(byName) {
    if (!byName) return [];
    if (typeof byName.get === 'function' && typeof byName.entries === 'function') return Array.from(byName.entries());
    return Object.keys(byName).map(function (k) { return [k, byName[k]]; });
  }

  // The index whose swings sit in the middle: one name is itself; of two, the
  // one with the larger mix of mean and largest swing (the first on a tie); of
  // more, the middle one by mean swing.
  function selectRepresentativeIndex(byName) {
    var entries = entriesOf(byName);
    if (!entries.length) return null;
    if (entries.length === 1) return entries[0][0];
    if (entries.length === 2) {
      var score = function (bands) {
        var a = absAmplitudes(bands);
        return a.length ? 0.5 * mean(a) + 0.5 * Math.max.apply(null, a) : 0;
      };
      return score(entries[1][1]) > score(entries[0][1]) ? entries[1][0] : entries[0][0];
    }
    var ranked = entries.map(function (e, i) { return { name: e[0], mean: mean(absAmplitudes(e[1])), at: i }; });
    ranked.sort(function (a, b) { return a.mean - b.mean || a.at - b.at; });
    return ranked[Math.floor(ranked.length / 2)].name;
  }

  return {
    identifyWaveBands: identifyWaveBands,
    getCurrentWaveBand: getCurrentWaveBand,
    selectRepresentativeIndex: selectRepresentativeIndex
  };
})();
