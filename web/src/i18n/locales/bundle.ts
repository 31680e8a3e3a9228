// The shape of a translated bundle: the English keys, except that a text with plural forms
// carries the forms of its own language (Chinese one, Russian four) rather than English's.
type PluralSuffix = "_zero" | "_one" | "_two" | "_few" | "_many" | "_other";

export type Bundle<T> = {
  [K in keyof T as K extends `${string}${PluralSuffix}` ? never : K]: T[K] extends string ? string : Bundle<T[K]>;
} & {
  [K in keyof T as K extends `${infer B}_other` ? `${B}_other` : never]: string;
} & {
  [K in keyof T as K extends `${infer B}_other` ? `${B}${Exclude<PluralSuffix, "_other">}` : never]?: string;
};
