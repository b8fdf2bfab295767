// Tables, catalogue and pools of the fake service, made by code from a seed so
// every run sees the same numbers.
'use strict';

const INDEXES = [
  ['999999', '上证综指'], ['399001', '深证成指'], ['399006', '创业板指'], ['000688', '科创50'],
  ['000300', '沪深300'], ['000852', '中证1000'], ['000905', '中证500'], ['000016', '上证50'],
  ['000015', '红利指数'], ['000510', '中证A500'], ['000685', '科创芯片'], ['000991', '全指医药'],
  ['000992', '全指金融'], ['399363', '国证算力'], ['399438', '绿色电力'], ['000010', '上证180'],
  ['000088', '上证收益'], ['000680', '科创综指'], ['000922', '中证红利'], ['000985', '中证全指'],
  ['399106', '深证综指'], ['399303', '国证2000'], ['399330', '深证100'], ['399673', '创业板50'],
  ['899050', '北证50']
];

// An index the fake has no table for, so its box shows as waiting for data.
const INDEX_WITHOUT_DATA = '899050';

// Ranks out of order on purpose: the page sorts them, a missing rank last.
const POOLS = [
  { rank: 3, code: 'MERGED_通信', name: '通信', type: 'merged' },
  { rank: 1, code: '881319', name: '半导体', type: 'original' },
  { rank: 0, code: '881478', name: '综合类', type: 'original' },
  { rank: 2, code: 'MERGED_元器件', name: '元器件', type: 'merged' },
  { rank: 5, code: 'MERGED_军工', name: '军工', type: 'merged' },
  { rank: 4, code: '881231', name: '化学制药', type: 'original' }
];

function tradingDays(first, last) {
  const days = [];
  const [fy, fm, fd] = first.split('-').map(Number);
  const [ly, lm, ld] = last.split('-').map(Number);
  let t = Date.UTC(fy, fm - 1, fd);
  const end = Date.UTC(ly, lm - 1, ld);
  for (; t <= end; t += 86400000) {
    const d = new Date(t);
    const wd = d.getUTCDay();
    if (wd === 0 || wd === 6) continue;
    days.push(d.toISOString().slice(0, 10));
  }
  return days;
}

const DAYS = tradingDays('2019-01-02', '2024-06-28');

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

function seedOf(text) {
  let h = 2166136261;
  for (const ch of text) h = Math.imul(h ^ ch.codePointAt(0), 16777619) >>> 0;
  return h;
}

function walk(name, n, start, step) {
  const r = rng(seedOf(name));
  const out = [];
  let v = start;
  for (let i = 0; i < n; i++) {
    v = Math.max(1, v + (r() - 0.5) * step);
    out.push(Math.round(v * 100) / 100);
  }
  return out;
}

function csv(header, columns) {
  const lines = [header.join(',')];
  for (let i = 0; i < DAYS.length; i++) lines.push([DAYS[i], ...columns.map((c) => c[i])].join(','));
  return lines.join('\n') + '\n';
}

function turnoverTable(key) {
  const cur = walk(key, DAYS.length, 3000, 120);
  const up = cur.map((v) => Math.round(v * 1.2 * 100) / 100);
  const upMean = cur.map((v) => Math.round(v * 1.1 * 100) / 100);
  const downMean = cur.map((v) => Math.round(v * 0.9 * 100) / 100);
  const down = cur.map((v) => Math.round(v * 0.8 * 100) / 100);
  return csv(['tradeDate', 'curIndex', 'endSLRUPPrice', 'endUPDifMeanPrice', 'endDownDifMeanPrice', 'endSLRDOWNPrice'],
    [cur, up, upMean, downMean, down]);
}

// Three sectors a day, in the rotation table's own columns.
function rotationTable() {
  const names = ['半导体', '通信', '军工'];
  const r = rng(seedOf('rotation'));
  const lines = ['tradeDate,sectorName,a10,a20,max_a10,max_a20,b10,b5'];
  for (const day of DAYS) {
    for (const name of names) {
      const a10 = 1 + Math.floor(r() * 8);
      lines.push([day, name, a10, a10 + Math.floor(r() * 6), 9, 15, (r() * 10).toFixed(2), (r() * 6).toFixed(2)].join(','));
    }
  }
  return lines.join('\n') + '\n';
}

function buildTables() {
  const tables = new Map();
  for (const [code] of INDEXES) {
    if (code === INDEX_WITHOUT_DATA) continue;
    tables.set(`turnover_rhythm_${code}.csv`, turnoverTable(code));
  }
  const tendencyCodes = INDEXES.map(([c]) => c).filter((c) => c !== INDEX_WITHOUT_DATA);
  tables.set('index_rhythm_compare.csv', csv(['tradeDate', ...tendencyCodes.map((c) => `t_${c}_cp`)],
    tendencyCodes.map((c) => walk('t' + c, DAYS.length, 100, 3))));
  tables.set('market_rotation_rhythm.csv', rotationTable());
  const total = walk('total', DAYS.length, 8000, 600);
  tables.set('market_sector_concentration.csv', csv(['tradeDate', 'totalTurnover', 'cr5', 'cr10', 'top5_names'],
    [total, walk('cr5', DAYS.length, 30, 2), walk('cr10', DAYS.length, 50, 2), DAYS.map(() => '半导体|通信|军工')]));
  const ma20 = total.map((v, i) => {
    if (i < 19) return '0.00';
    const sum = total.slice(i - 19, i + 1).reduce((a, b) => a + b, 0);
    return (sum / 20).toFixed(2);
  });
  tables.set('market_capital_flow.csv', csv(['tradeDate', 'totalTurnover', 'turnoverMA5', 'turnoverMA20'],
    [total, total.map(() => '0.00'), ma20]));
  for (const p of POOLS) {
    tables.set(`pool_${p.name}_data2.csv`, turnoverTable('pool' + p.name));
    const swing = walk('q' + p.name, DAYS.length, 50, 20).map((v) => Math.round((v - 50) * 100) / 100);
    tables.set(`pool_${p.name}_data1.csv`, csv(['tradeDate', 'thisIndex', 'qxxs'], [walk('i' + p.name, DAYS.length, 1000, 20), swing]));
  }
  return tables;
}

function perIndex(prefix) {
  const m = {};
  for (const [code] of INDEXES) m[code] = `${prefix}${code}.csv`;
  return m;
}

function catalogue(tables) {
  const has = (name) => tables.has(name);
  const anyFile = (map) => Object.values(map).some(has);
  const heatFields = ['curIndex', 'endSLRUPPrice', 'endUPDifMeanPrice', 'endDownDifMeanPrice', 'endSLRDOWNPrice'];
  const heatLabels = ['当前值', '上轨', '上偏离线', '下偏离线', '下轨'];
  const indexHeatFiles = perIndex('turnover_rhythm_');
  const tendencyCodes = INDEXES.map(([c]) => c);
  const groups = [
    {
      id: 'sector_analysis', name: '行业类视图', icon: '🏭', layout: 'two_col',
      targets: [{ id: '半导体', name: '半导体', data_ready: true }],
      factors: [
        { id: 'sector_heat', name: '成交金额通道图', chart_type: 'line', sort: 2, x_axis_field: 'tradeDate',
          y_axis_fields: heatFields, y_axis_labels: heatLabels,
          target_data_files: Object.fromEntries(POOLS.map((p) => [p.name, `pool_${p.name}_data2.csv`])),
          display_mode: 'independent', overlay_max_targets: 5, data_ready: true },
        { id: 'sector_elasticity', name: '波动拆分对比图', chart_type: 'bar', sort: 6, x_axis_field: 'tradeDate',
          y_axis_fields: ['qxxs'], y_axis_labels: ['波动强度'],
          target_data_files: Object.fromEntries(POOLS.map((p) => [p.name, `pool_${p.name}_data1.csv`])),
          display_mode: 'independent', overlay_max_targets: 5, data_ready: true }
      ]
    },
    {
      id: 'market_overall', name: '全市场视图', icon: '🌐', layout: 'single',
      factors: [
        { id: 'market_rotation_rhythm', name: '行业上榜重叠度数据', chart_type: 'line', sort: 2, x_axis_field: 'tradeDate',
          y_axis_fields: ['a10', 'a5', 'b10'], y_axis_labels: ['10日上榜数', '5日上榜数', '领涨涨幅'],
          data_file: 'market_rotation_rhythm.csv', display_mode: 'independent', overlay_max_targets: 0,
          data_ready: has('market_rotation_rhythm.csv') },
        { id: 'market_sector_concentration', name: '行业资金集中度数据', chart_type: 'line', sort: 4, x_axis_field: 'tradeDate',
          y_axis_fields: ['cr5', 'cr10'], y_axis_labels: ['前5行业占比%', '前10行业占比%'],
          data_file: 'market_sector_concentration.csv', display_mode: 'independent', overlay_max_targets: 0,
          data_ready: has('market_sector_concentration.csv') },
        { id: 'market_capital_flow', name: '两市成交额及波动数据', chart_type: 'capital_flow_composite', sort: 8,
          x_axis_field: 'tradeDate', y_axis_fields: ['totalTurnover'], y_axis_labels: ['两市总成交额'],
          data_file: 'market_capital_flow.csv', display_mode: '', overlay_max_targets: 0,
          data_ready: has('market_capital_flow.csv') },
        { id: 'market_margin', name: '融资统计(公开两融数据)', chart_type: 'margin_composite', sort: 9, x_axis_field: '日期',
          y_axis_fields: ['融资余额'], y_axis_labels: ['融资余额'], data_file: 'margin_market.csv',
          display_mode: '', overlay_max_targets: 0, data_ready: has('margin_market.csv') }
      ]
    },
    {
      id: 'core_index', name: '指数类视图', icon: '📈', layout: 'two_col',
      targets: INDEXES.map(([id, name]) => ({ id, name, data_ready: has(`turnover_rhythm_${id}.csv`) })),
      factors: [
        { id: 'index_tendency', name: '指数叠加对比图', chart_type: 'line', sort: 1, x_axis_field: 'tradeDate',
          y_axis_fields: tendencyCodes.map((c) => `t_${c}_cp`), y_axis_labels: INDEXES.map(([, n]) => n),
          data_file: 'index_rhythm_compare.csv', multi_target: true, display_mode: 'overlay',
          overlay_y_field: 't_000016_cp', overlay_max_targets: 5, data_ready: has('index_rhythm_compare.csv') },
        { id: 'index_heat', name: '成交金额通道图', chart_type: 'line', sort: 2, x_axis_field: 'tradeDate',
          y_axis_fields: heatFields, y_axis_labels: heatLabels, target_data_files: indexHeatFiles,
          display_mode: 'independent', overlay_y_field: 'curIndex', overlay_max_targets: 5, data_ready: anyFile(indexHeatFiles) },
        { id: 'index_wave_band', name: '历史波段分布表', chart_type: 'wave_band_table', sort: 4, x_axis_field: 'startDate',
          y_axis_fields: [], target_data_files: perIndex('wave_band_'), display_mode: 'independent',
          overlay_max_targets: 0, data_ready: anyFile(perIndex('wave_band_')) }
      ]
    }
  ];
  return { version: '2.0.0', updated_at: '2026-09-17', groups };
}

// The numeric reading of a cell as the service does it: the leading number, else 0.
function readNumber(text) {
  const m = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(String(text).trim());
  return m ? Number(m[0]) : 0;
}

// Chart records for the batch route, for the wide tables the fake has.
function buildChart(cfg, tables, sel) {
  let item = null;
  let group = null;
  for (const g of cfg.groups) {
    for (const f of g.factors) if (!item && f.id === sel.factor_id) { item = f; group = g; }
  }
  if (!item) return { func_id: sel.factor_id, func_name: sel.factor_id, chart_type: 'line', x_axis: [], series: [], unit: '' };
  const overlay = sel.display_mode === 'overlay' || (sel.target_ids || []).length > 1;
  let file = item.data_file || '';
  if (!overlay && item.target_data_files && sel.target_id && item.target_data_files[sel.target_id]) {
    file = item.target_data_files[sel.target_id];
  }
  const empty = { func_id: item.id, func_name: item.name, chart_type: item.chart_type, x_axis: [], series: [], unit: '' };
  const text = tables.get(file);
  if (!text) return empty;
  const lines = text.split('\n').filter((l) => l !== '');
  const header = lines[0].split(',');
  const rows = lines.slice(1).map((l) => l.split(','));
  const col = (name) => Math.max(0, header.lastIndexOf(name));
  const xCol = col(overlay ? 'tradeDate' : item.x_axis_field);
  let fields = item.y_axis_fields.map((f, i) => [f, item.y_axis_labels[i] || f]);
  if (overlay) {
    fields = [];
    for (const id of sel.target_ids || []) {
      const i = item.y_axis_fields.findIndex((f) => f.includes(id));
      if (i >= 0) fields.push([item.y_axis_fields[i], item.y_axis_labels[i] || item.y_axis_fields[i]]);
    }
  }
  const target = (group.targets || []).find((t) => t.id === sel.target_id);
  return {
    func_id: item.id,
    func_name: overlay ? `叠加${(sel.target_ids || []).length}个目标- ${item.name}` : (target ? `${target.name} - ${item.name}` : item.name),
    chart_type: item.chart_type,
    x_axis: rows.map((r) => r[xCol]),
    series: fields.map(([f, label]) => ({
      name: label, type: item.chart_type, data: rows.map((r) => readNumber(r[col(f)]))
    })),
    unit: item.unit || ''
  };
}

module.exports = { INDEXES, POOLS, INDEX_WITHOUT_DATA, DAYS, buildTables, catalogue, buildChart };
