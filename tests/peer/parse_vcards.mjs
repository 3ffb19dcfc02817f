// Reads a vCard file with ical.js and prints, as JSON, each card's FN, N, EMAIL,
// ADR, TEL and NOTE as the parser understood them.
import { readFileSync } from 'node:fs';
import ICAL from 'ical.js';

const text = readFileSync(process.argv[2], 'utf8');
let parsed = ICAL.parse(text);
if (parsed.length && typeof parsed[0] === 'string')
  parsed = [parsed];
const value = (card, name) => {
  const property = card.getFirstProperty(name);
  if (!property)
    return null;
  const v = property.getFirstValue();
  return Array.isArray(v) ? v.map(String) : String(v);
};
const cards = parsed.map((jcard) => {
  const card = new ICAL.Component(jcard);
  return {
    version: value(card, 'version'),
    fn: value(card, 'fn'),
    n: value(card, 'n'),
    email: value(card, 'email'),
    adr: value(card, 'adr'),
    tel: value(card, 'tel'),
    note: value(card, 'note'),
  };
});
process.stdout.write(JSON.stringify(cards));
