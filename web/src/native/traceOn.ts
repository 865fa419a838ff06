// A user script the application adds while it records its benchmark trace:
// asks the page to record the milestones of its start (../trace.ts), which
// the first-line probe (codeLine.ts) reads back.
window.quilletTrace = true;

export {};
