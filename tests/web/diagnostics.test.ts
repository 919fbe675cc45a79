import { expect, it } from 'vitest';
import { rejectionText, scriptErrorText } from '../../web/src/lib/diagnostics';

it('names uncaught errors and rejections as the banner shows them', () => {
  expect(scriptErrorText(new TypeError('x is undefined'))).toBe('JS: x is undefined');
  expect(scriptErrorText('坏了')).toBe('JS: 坏了');
  expect(scriptErrorText(null)).toBe('JS: unknown error');
  expect(scriptErrorText(undefined)).toBe('JS: unknown error');
  expect(rejectionText('写入失败: 权限不够')).toBe('Promise: 写入失败: 权限不够');
  expect(rejectionText(new Error('boom'))).toBe('Promise: Error: boom');
  expect(rejectionText(undefined)).toBe('Promise: unhandled rejection');
});
