declare module '*.css';
declare module 'markdown-it-footnote';
declare module 'katex/contrib/mhchem';
declare module '*.png' {
  const url: string;
  export default url;
}
