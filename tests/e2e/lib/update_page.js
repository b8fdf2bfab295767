// Page helpers of the update flow's tests, on the fake service and on the program.
'use strict';

const { until } = require('./steer');

function visible(page, id) {
  return page.evaluate((id) => {
    const el = document.getElementById(id);
    return !!el && getComputedStyle(el).display !== 'none';
  }, id);
}

// The banner of an offer, clicked once it shows: the update modal opens.
async function openOffer(page) {
  await page.waitForSelector('#pro-update-banner', { state: 'visible' });
  await page.click('#pro-update-banner');
}

// From the banner of an offer to the download: the modal's "立即更新"
// clicked. Given the steered status route of the fake service, waits for the
// page's first poll after the start (the route's second request: the page
// asked once at load).
async function updateNow(page, status) {
  await openOffer(page);
  await page.click('#pro-update-now');
  if (status) await until(() => status.count >= 2, 'the first poll');
}

module.exports = { visible, openOffer, updateNow };
