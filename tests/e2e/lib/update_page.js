// Page helpers of the update flow's tests, on the fake service and on the program.
'use strict';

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

module.exports = { visible, openOffer };
