/** The build without polyfills, which would need `eval`. */
declare module 'exceljs/dist/exceljs.bare.min.js' {
  import * as library from 'exceljs';
  export default library;
}
