// Chart records for the workspace: one batch request for all selections.
/* global apiRequest */

var ChartDataService = {
  // Resolves with one record per selection, in the order of the selections.
  loadFactorCharts: async function (selections) {
    if (!Array.isArray(selections) || !selections.length) throw new Error('selections不能为空');
    var payload = {
      selections: selections.map(function (s) {
        return {
          factor_id: s.factor_id,
          target_id: s.target_id || '',
          target_ids: Array.isArray(s.target_ids) ? s.target_ids : [],
          display_mode: s.display_mode || 'independent'
        };
      })
    };
    var query = encodeURIComponent(JSON.stringify(payload));
    var data = await apiRequest('/data/factor_chart_batch?selections=' + query, { method: 'GET' });
    if (!data || !Array.isArray(data.charts)) throw new Error('图表数据加载失败');
    return data.charts;
  }
};

window.ChartDataService = ChartDataService;
