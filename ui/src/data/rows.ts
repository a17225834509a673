/** Rows have snake_case columns; the interface's objects have the same names in camelCase. */

import type { Fields } from '@/lib/values';

const columnOf = (field: string) => field.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);

/** The named fields, as the row stores them. */
export function fromRow<T, K extends keyof T & string = keyof T & string>(
  row: Fields,
  fields: readonly K[],
): Pick<T, K> {
  return Object.fromEntries(fields.map((field) => [field, row[columnOf(field)]])) as Pick<T, K>;
}

/** The named fields as columns; those that `object` lacks are left out. */
export function toRow<T extends object>(object: T, fields: readonly (keyof T & string)[]): Fields {
  const present = fields.filter((field) => object[field] !== undefined);
  return Object.fromEntries(present.map((field) => [columnOf(field), object[field]]));
}

export function timeOf(column: unknown): number {
  return Date.parse(String(column)) || 0;
}
